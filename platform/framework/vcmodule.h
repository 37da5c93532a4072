#pragma once

#include "vpluginmetadata.h"

#include <QObject>
#include <QPointer>

#include <QWidget>

// A settings page as the settings host shows it: the host puts widget() into its window, calls
// load() once, save() when the user applies, defaults() on request, and offers saving while
// needsSave() is true. Subclasses fill widget() and call setNeedsSave() as the user edits.
class VCModule : public QObject
{
    Q_OBJECT
public:
    VCModule(QObject *parent, const VPluginMetaData &data);
    ~VCModule() override;

    // Created with the module and deleted with it, unless whoever it was put into deleted it first.
    QWidget *widget() const { return m_widget; }
    VPluginMetaData metaData() const { return m_metaData; }
    bool needsSave() const { return m_needsSave; }
    // Why the last save() left the changes unsaved, in the user's language and naming the file;
    // empty when the module does not say.
    QString saveErrorString() const { return m_saveError; }

    // Read the stored settings into the page. The base clears needsSave().
    virtual void load();
    // Store what the page shows. The base clears needsSave().
    virtual void save();
    // Show the default settings without storing them.
    virtual void defaults();

public Q_SLOTS:
    void setNeedsSave(bool needsSave);

Q_SIGNALS:
    void needsSaveChanged();

protected:
    // For save(): why it failed. Cleared when the changes are saved or loaded again.
    void setSaveErrorString(const QString &text) { m_saveError = text; }

private:
    QPointer<QWidget> m_widget;
    VPluginMetaData m_metaData;
    bool m_needsSave = false;
    QString m_saveError;
};
