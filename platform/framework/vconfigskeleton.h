#pragma once

#include "vcoreconfigskeleton.h"

// Typed settings for the GUI side; the same as VCoreConfigSkeleton for the types used here.
class VConfigSkeleton : public VCoreConfigSkeleton
{
    Q_OBJECT
public:
    explicit VConfigSkeleton(const QString &configName = QString(), QObject *parent = nullptr);
    explicit VConfigSkeleton(VSharedConfig::Ptr config, QObject *parent = nullptr);
    ~VConfigSkeleton() override;
};
