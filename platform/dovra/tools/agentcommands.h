#pragma once

#include <QStringList>

// "dovractl agent list|online|offline|quit ...": talks to the agents' control objects.
int runAgentCommand(const QStringList &args, bool json);
