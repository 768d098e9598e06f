# The writer's figures against SQLite, measured side by side in one run of
# the benchmark, its runs interleaved at random:
#
#   cmake -DBENCH=build/default/bin/cardfile_bench [-DREPETITIONS=7] -P bench/writer_ratios.cmake
#
# - a kept-open append (BM_WriterAppend) against a kept-open SQLite insert in
#   WAL mode without syncing (BM_SqliteInsert): bar 0.75;
# - a batch of 1000 cards (BM_WriterBatch) against 1000 inserts in one
#   transaction (BM_SqliteTransaction), per card: bar 0.25;
# - `cardfile append` of 10^5 lines against the sqlite3 program running 10^5
#   autocommit INSERTs, WAL, synchronous=OFF (BM_CliAppend,
#   BM_CliSqliteAutocommit): bar 0.75;
# - `cardfile load` of a dump of 10^6 cards against sqlite3 reading a script
#   of the same rows in one transaction (BM_CliLoad, BM_CliSqliteTransaction):
#   bar 0.25;
# - load's peak memory at 10^6 cards against 10^5 (flat: bar 1.10).
#
# Prints every figure and bar; fails only when a measurement does.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/BenchReport.cmake)
if(NOT BENCH)
  message(FATAL_ERROR "usage: cmake -DBENCH=<cardfile_bench> -P writer_ratios.cmake")
endif()
if(NOT REPETITIONS)
  set(REPETITIONS 7)
endif()

string(RANDOM LENGTH 8 tag)
set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
set(work "${tmp}/cardfile-writer-ratios-${tag}")
file(MAKE_DIRECTORY "${work}/files")
set(json "${work}/report.json")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env CARDFILE_BENCH_FILES=${work}/files ${BENCH}
          "--benchmark_filter=^BM_(WriterAppend|SqliteInsert|WriterBatch|SqliteTransaction|Cli[A-Za-z]*)(/|$)"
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

# ratio(NAME MINE THEIRS SCALE_MINE SCALE_THEIRS BAR_PERMILLE): the medians,
# each divided by its scale (cards or rows a run), and their ratio.
function(ratio name mine theirs scale_mine scale_theirs bar)
  set(a "${r_${mine}_time}")
  set(b "${r_${theirs}_time}")
  if(a STREQUAL "" OR b STREQUAL "")
    message(FATAL_ERROR "no medians for ${mine} or ${theirs} in the report")
  endif()
  math(EXPR a "${a} / ${scale_mine}")
  math(EXPR b "${b} / ${scale_theirs}")
  bench_permille(permille ${a} ${b})
  bench_decimal(shown ${permille} 3 3)
  bench_decimal(bar_shown ${bar} 3 2)
  bench_decimal(a_ns ${a} 3 1)
  bench_decimal(b_ns ${b} 3 1)
  set(verdict "within")
  if(permille GREATER bar)
    set(verdict "OVER")
  endif()
  message("${name}: ${a_ns} ns against ${b_ns} ns a card: ${shown} (bar ${bar_shown}, ${verdict})")
endfunction()

message("writer ratios, medians of ${REPETITIONS} interleaved repetitions in one run:")
ratio("kept-open append / kept-open SQLite insert" BM_WriterAppend BM_SqliteInsert 1 1 750)
ratio("batch of 1000 / 1000 SQLite inserts in a transaction, per card"
      BM_WriterBatch_cards_1000 BM_SqliteTransaction_inserts_1000 1000 1000 250)
ratio("cardfile append of 10^5 lines / sqlite3 10^5 autocommit INSERTs"
      BM_CliAppend_rows_100000 BM_CliSqliteAutocommit_rows_100000 100000 100000 750)
ratio("cardfile load of 10^6 cards / sqlite3 one-transaction script"
      BM_CliLoad_rows_1000000 BM_CliSqliteTransaction_rows_1000000 1000000 1000000 250)
set(small "${r_BM_CliLoad_rows_100000_max_rss}")
set(large "${r_BM_CliLoad_rows_1000000_max_rss}")
if(small STREQUAL "" OR large STREQUAL "")
  message(FATAL_ERROR "no peak memory of the loads in the report")
endif()
bench_permille(permille ${large} ${small})
bench_decimal(shown ${permille} 3 3)
math(EXPR small_kb "${small} / 1024")
math(EXPR large_kb "${large} / 1024")
message("load's peak memory: ${small_kb} KiB at 10^5 cards, ${large_kb} KiB at 10^6: "
        "${shown} (bar 1.10)")
