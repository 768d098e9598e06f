# The acceptance figure of the append: its cost at 10^5 cards against its
# cost at 10^3 cards, medians of repetitions run side by side in one run.
#
#   cmake -DBENCH=build/default/bin/cardfile_bench [-DREPETITIONS=15] -P bench/append_ratio.cmake
#
# Fails when the ratio of BM_Append exceeds LIMIT_PERMILLE/1000 (1.2): an
# append must not grow with the file. BM_AppendGrowing is shown beside it.
cmake_minimum_required(VERSION 3.25)
if(NOT BENCH)
  message(FATAL_ERROR "usage: cmake -DBENCH=<cardfile_bench> -P append_ratio.cmake")
endif()
if(NOT REPETITIONS)
  set(REPETITIONS 15)
endif()
if(NOT LIMIT_PERMILLE)
  set(LIMIT_PERMILLE 1200)
endif()

string(RANDOM LENGTH 8 tag)
set(json "${CMAKE_CURRENT_BINARY_DIR}/append-ratio-${tag}.json")
execute_process(
  COMMAND ${BENCH} "--benchmark_filter=^BM_Append(Growing)?/cards:(1000|100000)(/|$)"
          --benchmark_repetitions=${REPETITIONS} --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true --benchmark_out=${json}
          --benchmark_out_format=json
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BENCH} failed (${status}):\n${out}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/BenchReport.cmake)
bench_read_report(${json} r)
file(REMOVE ${json})
if(r_errors)
  list(JOIN r_errors "\n  " errors)
  message(FATAL_ERROR "runs failed:\n  ${errors}")
endif()

set(failed FALSE)
foreach(bench BM_Append BM_AppendGrowing)
  set(small "${r_${bench}_cards_1000_time}")
  set(large "${r_${bench}_cards_100000_time}")
  if(small STREQUAL "" OR large STREQUAL "")
    message(FATAL_ERROR "no medians for ${bench} in the report")
  endif()
  # Picoseconds, and the ratio in thousandths.
  bench_permille(permille ${large} ${small})
  bench_decimal(ratio ${permille} 3 3)
  bench_decimal(small ${small} 3 0)
  bench_decimal(large ${large} 3 0)
  message("${bench}: ${small} ns at 10^3 cards, ${large} ns at 10^5 cards: "
          "ratio ${ratio} (medians of ${REPETITIONS})")
  if(bench STREQUAL "BM_Append" AND permille GREATER LIMIT_PERMILLE)
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "an append at 10^5 cards costs more than ${LIMIT_PERMILLE}/1000 of one "
                      "at 10^3 cards")
endif()
