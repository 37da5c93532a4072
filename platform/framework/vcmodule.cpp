/*
 * Holds a settings page's widget and its unsaved state, signalling only real changes of that
 * state.
 */
#include "vcmodule.h"

#include <QWidget>

VCModule::VCModule(QObject *parent, const VPluginMetaData &data)
    : QObject(parent)
    , m_widget(new QWidget)
    , m_metaData(data)
{}

VCModule::~VCModule()
{
    delete m_widget.data();
}

void VCModule::load()
{
    setNeedsSave(false);
}

void VCModule::save()
{
    setNeedsSave(false);
}

void VCModule::defaults() {}

void VCModule::setNeedsSave(bool needsSave)
{
    // Done before the comparison, so an old error goes even if the flag was already false.
    if (!needsSave) {
        m_saveError.clear();
    }
    if (m_needsSave == needsSave) {
        return;
    }
    m_needsSave = needsSave;
    Q_EMIT needsSaveChanged();
}
