#include "vnotificationaction.h"

VNotificationAction::VNotificationAction(const QString &id, const QString &label, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_label(label)
{}

VNotificationAction::~VNotificationAction() = default;
