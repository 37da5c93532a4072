# One bounded fuzz run: fresh work corpus seeded from the committed one, inputs that break the
# target kept in WORK/artifacts, the full log in WORK/fuzz.log.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -max_len=65536 -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
                        ${WORK}/corpus
                RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/fuzz.log ERROR_FILE ${WORK}/fuzz.log)
file(STRINGS ${WORK}/fuzz.log runs REGEX "^stat::number_of_executed_units")
file(STRINGS ${WORK}/fuzz.log peak REGEX "^stat::peak_rss_mb")
file(GLOB corpus ${WORK}/corpus/*)
list(LENGTH corpus corpusSize)
string(REGEX REPLACE ".*: *" "" runs "${runs}")
string(REGEX REPLACE ".*: *" "" peak "${peak}")
if(NOT rc EQUAL 0)
    file(READ ${WORK}/fuzz.log log)
    string(LENGTH "${log}" logSize)
    if(logSize GREATER 8000)
        math(EXPR from "${logSize} - 8000")
        string(SUBSTRING "${log}" ${from} -1 log)
    endif()
    message("${log}")
    message(FATAL_ERROR "fuzzer failed (${rc}) after ${runs} runs; inputs that broke it are in ${WORK}/artifacts")
endif()
message("configuration parser fuzzing: ${runs} runs in ${SECONDS} s, corpus ${corpusSize} inputs, "
        "peak ${peak} MB, 0 crashes, 0 round-trip mismatches, 0 sanitizer reports")
