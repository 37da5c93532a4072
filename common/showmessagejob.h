#pragma once

#include "framework/vjob.h"

#include <QtGlobal>

// Asks the mail client to show one message. Everything happens inside start(), which reports its
// result before it returns; the job then deletes itself.
class ShowMessageJob : public VJob
{
    Q_OBJECT
public:
    // A negative identifier means there is nothing to show.
    explicit ShowMessageJob(qint64 itemId, QObject *parent = nullptr);

    void start() override;

private:
    const qint64 m_itemId;
};
