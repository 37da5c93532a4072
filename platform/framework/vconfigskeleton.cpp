/*
 * Both ways to construct, by file name or by shared configuration, go straight to
 * VCoreConfigSkeleton, with nothing added.
 */
#include "vconfigskeleton.h"

VConfigSkeleton::VConfigSkeleton(const QString &configName, QObject *parent)
    : VCoreConfigSkeleton(configName, parent)
{}

VConfigSkeleton::VConfigSkeleton(VSharedConfig::Ptr config, QObject *parent)
    : VCoreConfigSkeleton(std::move(config), parent)
{}

VConfigSkeleton::~VConfigSkeleton() = default;
