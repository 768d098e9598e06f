# What each level of durability costs, beside SQLite's synchronous modes in
# WAL on the same file system, measured side by side in one run of the
# benchmark, its runs interleaved at random:
#
#   cmake -DBENCH=build/default/bin/cardfile_bench [-DREPETITIONS=5] -P bench/durability.cmake
#
# - a kept-open append at none, ordered, durable (BM_LevelAppend) and a
#   kept-open SQLite insert at OFF, NORMAL, FULL (BM_SqliteSyncInsert);
# - a batch of 1000 cards (BM_LevelBatch) and 1000 inserts in one transaction
#   (BM_SqliteSyncTransaction), per card;
# - `cardfile load --sync=LEVEL` of a dump of 10^6 cards (BM_CliLoadLevel) and
#   the sqlite3 program running a script of the same rows in one transaction
#   (BM_CliSqliteSync), per card.
#
# The work directory is the benchmark's, in TMPDIR (else /tmp): the figures
# are those of its file system. Prints the figures; fails only when a
# measurement does.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/BenchReport.cmake)
if(NOT BENCH)
  message(FATAL_ERROR "usage: cmake -DBENCH=<cardfile_bench> -P durability.cmake")
endif()
if(NOT REPETITIONS)
  set(REPETITIONS 5)
endif()

string(RANDOM LENGTH 8 tag)
set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
set(work "${tmp}/cardfile-durability-${tag}")
file(MAKE_DIRECTORY "${work}/files")
set(json "${work}/report.json")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env CARDFILE_BENCH_FILES=${work}/files ${BENCH}
          "--benchmark_filter=^BM_(LevelAppend|LevelBatch|SqliteSyncInsert|SqliteSyncTransaction|CliLoadLevel|CliSqliteSync)(/|$)"
          --benchmark_repetitions=${REPETITIONS} --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true --benchmark_out=${json}
          --benchmark_out_format=json
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${BENCH} failed (${status}):\n${out}")
endif()
bench_read_report(${json} r)
file(REMOVE_RECURSE "${work}")
if(r_errors)
  list(JOIN r_errors "\n  " errors)
  message(FATAL_ERROR "runs failed:\n  ${errors}")
endif()

# shown(OUT ID SCALE): the median of run ID divided by SCALE, in us.
function(shown out id scale)
  set(time "${r_${id}_time}")
  if(time STREQUAL "")
    message(FATAL_ERROR "no median for ${id} in the report")
  endif()
  math(EXPR time "${time} / ${scale}")
  bench_decimal(text ${time} 6 3)
  set(${out} "${text} us" PARENT_SCOPE)
endfunction()

# row(NAME MINE THEIRS SCALE): MINE and THEIRS are id stems, to which the
# grade 0 to 2 is appended.
function(row name mine theirs scale)
  set(line "${name}:")
  foreach(grade level modes)
    if(grade STREQUAL "level")
      set(stem ${mine})
      set(labels none ordered durable)
      string(APPEND line " cardfile")
    else()
      set(stem ${theirs})
      set(labels OFF NORMAL FULL)
      string(APPEND line "; SQLite")
    endif()
    foreach(i 0 1 2)
      list(GET labels ${i} label)
      shown(value "${stem}${i}" ${scale})
      string(APPEND line " ${label} ${value}")
      if(i LESS 2)
        string(APPEND line ",")
      endif()
    endforeach()
  endforeach()
  message("${line}")
endfunction()

message("durability, medians of ${REPETITIONS} interleaved repetitions in one run:")
row("a kept-open append" BM_LevelAppend_level_ BM_SqliteSyncInsert_synchronous_ 1)
row("a batch of 1000, a card" BM_LevelBatch_cards_1000_level_
    BM_SqliteSyncTransaction_inserts_1000_synchronous_ 1000)
row("a load of 10^6, a card" BM_CliLoadLevel_rows_1000000_level_
    BM_CliSqliteSync_rows_1000000_synchronous_ 1000000)
