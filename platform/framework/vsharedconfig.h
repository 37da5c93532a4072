#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include "vconfig.h"

// The configuration object of a file, shared by everything in the process that opens that file.
// It lives as long as a handle to it exists.
class VSharedConfig : public VConfig, public QSharedData
{
public:
    using Ptr = QExplicitlySharedDataPointer<VSharedConfig>;

    // Every call for the same resolved file path gives the same object, whatever the mode.
    static Ptr openConfig(const QString &fileName = QString(), OpenFlags mode = FullConfig,
                          QStandardPaths::StandardLocation location = QStandardPaths::GenericConfigLocation);

    ~VSharedConfig() override;

private:
    VSharedConfig(const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation location);
};
