#pragma once

// The mail client's side of snoozing: the commands that ask the snooze agent to put a message
// aside, bring it back or drop its snooze, and the one that prints the agent's schedule.
// Each takes the program name followed by its own arguments and returns the exit status:
// 0 done, 1 refused or failed (with the reason on standard error), 2 wrong usage.
class SnoozeCommand
{
public:
    static int snooze(int argc, char **argv);
    static int wake(int argc, char **argv);
    static int unsnooze(int argc, char **argv);
    static int schedule(int argc, char **argv);
};
