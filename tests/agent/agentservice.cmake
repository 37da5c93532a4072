# The schedule and the agent's service object, in-process against a real store.
lull_add_test(tst_snoozemanager SOURCES tst_snoozemanager.cpp
              LIBS lullagentcore lulltestsupport TIMEOUT 120)
lull_add_test(tst_snoozeagent SOURCES tst_snoozeagent.cpp
              LIBS lullagentcore lulltestsupport TIMEOUT 120)
lull_add_test(tst_snoozeschedule SOURCES tst_snoozeschedule.cpp
              LIBS lullagentcore lulltestsupport TIMEOUT 120)
# The comparison of the schedule with the store, with a manager of its own.
lull_add_test(tst_snoozereconciler SOURCES tst_snoozereconciler.cpp
              LIBS lullagentcore lulltestsupport TIMEOUT 120)
add_dependencies(tst_snoozemanager dovra-server)
add_dependencies(tst_snoozeschedule dovra-server dovractl)
add_dependencies(tst_snoozereconciler dovra-server)
add_dependencies(tst_snoozeagent dovra-server dovractl)

# Snoozed messages that come back when a reply arrives (ReplyWatcher), through the program on the
# test's bus; one case has ten thousand snoozed at once, so it counts among the stress tests too.
lull_add_test(tst_replywatcher SOURCES tst_replywatcher.cpp LIBS lullcommon letterkit lulltestsupport
              LABELS hardening TIMEOUT 180)
add_dependencies(tst_replywatcher lullkeeper dovra-server dovractl)
lull_add_test(tst_replymodes SOURCES tst_replymodes.cpp LIBS lullcommon letterkit lulltestsupport TIMEOUT 180)
add_dependencies(tst_replymodes lullkeeper dovra-server)

# The lullkeeper program itself, over the test's bus.
lull_add_test(tst_lullkeeper SOURCES tst_lullkeeper.cpp LIBS lullcommon letterkit lulltestsupport TIMEOUT 180)
add_dependencies(tst_lullkeeper lullkeeper dovra-server)

# The agent description, read by the store's agent manager.
lull_add_test(tst_agentdescription SOURCES tst_agentdescription.cpp LIBS lullcommon lulltestsupport TIMEOUT 120)
add_dependencies(tst_agentdescription lullkeeper dovra-server)
