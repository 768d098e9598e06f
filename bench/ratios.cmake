# The figures of the card file against what the same work costs at the least,
# and the bars they are held to, measured side by side in one run:
#
#   cmake -DBENCH=build/default/bin/cardfile_bench [-DBASELINE=<older cardfile_bench>]
#         [-DREPETITIONS=9] [-DBIG_CARDS=10000000] [-DBIG_REPETITIONS=3] -P bench/ratios.cmake
#
# One run of BENCH, its benchmarks interleaved at random: the library's append
# at 10^3 and 10^6 cards, the C reference's append, SQLite's insert, the
# walks (WalkCards, CardReader, the C walker) and the listing of 10^6 cards, the tool and cat on BIG_CARDS
# cards, the program with piped input; then, under tests/gluster/glusterbed.sh
# where it can set up, the append on a GlusterFS volume beside a local
# file's and appends per second from two clients. With BASELINE (or the environment's
# CARDFILE_BENCH_BASELINE) it then runs rounds of both binaries in turn, for
# the figures that are held to today's. Prints every figure and every bar
# with its limit; fails only when a measurement does.
#
# The files go to a temporary directory under TMPDIR (or /tmp), removed at
# the end: two files of BIG_CARDS cards (42 bytes a card), a copy of the
# damaged one and its backup for each repair, and about 50 MB.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/BenchReport.cmake)

if(NOT BENCH)
  message(FATAL_ERROR "usage: cmake -DBENCH=<cardfile_bench> [-DBASELINE=<cardfile_bench>] "
                      "-P ratios.cmake")
endif()
if(NOT DEFINED BASELINE AND DEFINED ENV{CARDFILE_BENCH_BASELINE})
  set(BASELINE "$ENV{CARDFILE_BENCH_BASELINE}")
endif()
foreach(setting REPETITIONS:9 BIG_CARDS:10000000 BIG_REPETITIONS:3)
  string(REPLACE ":" ";" setting "${setting}")
  list(GET setting 0 name)
  list(GET setting 1 default)
  if(NOT DEFINED ${name} AND DEFINED ENV{CARDFILE_BENCH_${name}})
    set(${name} "$ENV{CARDFILE_BENCH_${name}}")
  endif()
  if(NOT ${name})
    set(${name} ${default})
  endif()
endforeach()
foreach(binary BENCH BASELINE)
  if(${binary})
    get_filename_component(${binary} "${${binary}}" ABSOLUTE)
    if(NOT EXISTS "${${binary}}")
      message(FATAL_ERROR "${binary}: no ${${binary}}")
    endif()
  endif()
endforeach()

# The work directory, and where the reports are kept afterwards.
set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 8 tag)
set(work "${tmp}/cardfile-ratios-${tag}")
file(MAKE_DIRECTORY "${work}/files")
# Beside the benchmark's build (build/<preset>/bench), wherever the script is
# started from, so that a run from the source tree leaves nothing in it.
get_filename_component(kept "${BENCH}" DIRECTORY)
if(IS_DIRECTORY "${kept}/../bench")
  get_filename_component(kept "${kept}/../bench" ABSOLUTE)
endif()

macro(ratios_fail text)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${text}")
endmacro()

math(EXPR disk_mb "(4 * (21 + 42 * ${BIG_CARDS}) + 50000000) / 1000000")
message("cardfile ratios: ${BENCH}")
message("  work files in ${work} (about ${disk_mb} MB), removed at the end")

# bench_run(BINARY FILTER REPETITIONS JSON [QUIET] [ARGS ...]): one run of a
# binary, its table to JSON.log; with QUIET its standard error as well.
function(bench_run binary filter repetitions json)
  cmake_parse_arguments(ARG "QUIET" "" "ARGS" ${ARGN})
  set(errors "")
  if(ARG_QUIET)
    set(errors ERROR_FILE ${json}.err)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env CARDFILE_BENCH_FILES=${work}/files ${binary}
            "--benchmark_filter=${filter}" --benchmark_repetitions=${repetitions}
            --benchmark_enable_random_interleaving=true --benchmark_out=${json}
            --benchmark_out_format=json ${ARG_ARGS}
    OUTPUT_FILE ${json}.log
    ${errors}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ ${json}.log log)
    if(ARG_QUIET)
      file(READ ${json}.err err)
      string(APPEND log "${err}")
    endif()
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${binary} failed (${status}):\n${log}")
  endif()
endfunction()

# --- The main run -----------------------------------------------------------
set(main_filter
    "^BM_(Append|ReferenceAppend)/cards:(1000|1000000)$|^BM_SqliteInsert$"
    "|^BM_(WalkCards|ReaderWalk|ListMessages|ReferenceWalk)/cards:1000000$|^BM_TestProgram"
    "|^BM_(Cat|ToolCheck|ToolDump|ToolDumpJson|ToolCheckDamaged|ToolRepair|ToolRepairDamaged)/")
string(JOIN "" main_filter ${main_filter})
message("  main run: ${REPETITIONS} repetitions, ${BIG_REPETITIONS} of each tool run on "
        "${BIG_CARDS} cards, interleaved (this takes a while)")
string(TIMESTAMP started "%s")
bench_run(${BENCH} "${main_filter}" ${REPETITIONS} ${work}/main.json
          ARGS --benchmark_report_aggregates_only=true --cardfile_big_cards=${BIG_CARDS}
               --cardfile_big_repetitions=${BIG_REPETITIONS})
bench_read_report(${work}/main.json m)
if(m_errors)
  list(JOIN m_errors "\n  " errors)
  ratios_fail("runs failed:\n  ${errors}")
endif()
file(COPY_FILE ${work}/main.json ${kept}/ratios-main.json)
file(COPY_FILE ${work}/main.json.log ${kept}/ratios-main.log)

# --- Rounds with the baseline ------------------------------------------------
set(base_ids BM_Append_cards_1000 BM_WalkCards_cards_100000 BM_ListMessages_cards_100000
             BM_TestProgram)
if(BASELINE)
  set(base_filter "^BM_Append/cards:1000$|^BM_(WalkCards|ListMessages)/cards:100000$|^BM_TestProgram")
  message("  baseline: ${BASELINE}, ${REPETITIONS} rounds of both, in turn")
  foreach(round RANGE 1 ${REPETITIONS})
    # Who goes first changes every round, so neither gains from drift.
    if(round MATCHES "[02468]$")
      set(order "b;c")
    else()
      set(order "c;b")
    endif()
    foreach(who ${order})
      if(who STREQUAL "c")
        set(binary ${BENCH})
      else()
        set(binary ${BASELINE})
      endif()
      bench_run(${binary} "${base_filter}" 1 ${work}/round-${who}.json QUIET)
      bench_read_report(${work}/round-${who}.json ${who} ROUND)
    endforeach()
  endforeach()
  foreach(who c b)
    if(${who}_errors)
      list(JOIN ${who}_errors "\n  " errors)
      ratios_fail("rounds failed:\n  ${errors}")
    endif()
    foreach(id ${base_ids})
      foreach(value time syscalls)
        bench_median(${who}_${id}_${value} "${${who}_${id}_${value}}")
      endforeach()
    endforeach()
  endforeach()
endif()
string(TIMESTAMP finished "%s")
math(EXPR minutes "(${finished} - ${started} + 30) / 60")

# --- Printing ---------------------------------------------------------------
# Times are picoseconds, counters thousandths.
function(show_time out ps)
  if(ps GREATER_EQUAL 10000000000)
    bench_decimal(text ${ps} 9 0)
    set(text "${text} ms")
  elseif(ps GREATER_EQUAL 100000000)
    bench_decimal(text ${ps} 9 2)
    set(text "${text} ms")
  else()
    bench_decimal(text ${ps} 6 3)
    set(text "${text} us")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(show_count out thousandths)
  if(thousandths MATCHES "000$")
    bench_decimal(text ${thousandths} 3 0)
  else()
    bench_decimal(text ${thousandths} 3 2)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(pad out text width)
  string(LENGTH "${text}" length)
  if(length LESS width)
    math(EXPR spaces "${width} - ${length}")
    string(REPEAT " " ${spaces} fill)
    string(APPEND text "${fill}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The calls of a run as "33 system calls: write 13, read 6, ...".
function(show_calls out id)
  set(total "${m_${id}_os_calls}")
  if(total STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  show_count(text ${total})
  set(parts "")
  set(names ${m_${id}_os_names})
  # Most calls first.
  set(keyed "")
  foreach(name ${names})
    set(value ${m_${id}_${name}})
    math(EXPR key "1000000000 - ${value}")
    list(APPEND keyed "${key}:${name}")
  endforeach()
  list(SORT keyed COMPARE NATURAL)
  foreach(entry ${keyed})
    string(REGEX REPLACE "^[0-9]+:os_" "" name "${entry}")
    show_count(count ${m_${id}_os_${name}})
    list(APPEND parts "${name} ${count}")
  endforeach()
  list(JOIN parts ", " parts)
  if(NOT parts STREQUAL "")
    set(parts " (${parts})")
  endif()
  set(${out} "${text} system calls${parts}" PARENT_SCOPE)
endfunction()

# One figure: its text, and the per-card time where cards is given.
function(figure label id)
  cmake_parse_arguments(ARG "" "CARDS" "" ${ARGN})
  set(time "${m_${id}_time}")
  pad(label "${label}" 52)
  if(time STREQUAL "")
    message("  ${label}not measured")
    return()
  endif()
  if(ARG_CARDS)
    math(EXPR per_card "${time} / ${ARG_CARDS}")
    show_time(text ${per_card})
    set(text "${text} per card")
  else()
    show_time(text ${time})
  endif()
  pad(text "${text}" 20)
  show_calls(calls ${id})
  if(ARG_CARDS AND NOT calls STREQUAL "")
    string(REPLACE "system calls" "system calls per card" calls "${calls}")
  endif()
  set(extra "")
  # Console writes where there are any.
  if(NOT "${m_${id}_console}" STREQUAL "" AND NOT "${m_${id}_console}" STREQUAL "0")
    show_count(console ${m_${id}_console})
    set(extra ", ${console} console writes")
    if(ARG_CARDS)
      string(APPEND extra " per card")
    endif()
  endif()
  if(NOT "${m_${id}_max_rss}" STREQUAL "")
    math(EXPR kib "${m_${id}_max_rss} / 1024")
    set(extra "max RSS ${kib} KiB")
  endif()
  if(NOT "${m_${id}_syscalls}" STREQUAL "" AND id STREQUAL "BM_TestProgram")
    show_count(calls ${m_${id}_syscalls})
    set(calls "${calls} system calls (strace -f, the loader's included)")
  endif()
  message("  ${label}${text}${calls}${extra}")
endfunction()

set(mega 1000000)
message("")
message("Figures: medians of ${REPETITIONS} interleaved repetitions (tool runs: ${BIG_REPETITIONS} each), "
        "${minutes} min")
figure("append (RoomCard::AddMessage), 10^3 cards" BM_Append_cards_1000)
figure("append, 10^6 cards" BM_Append_cards_1000000)
figure("C reference append, 10^3 cards" BM_ReferenceAppend_cards_1000)
figure("C reference append, 10^6 cards" BM_ReferenceAppend_cards_1000000)
if(DEFINED m_BM_SqliteInsert_time)
  figure("SQLite insert (kept open, WAL, synchronous=OFF)" BM_SqliteInsert)
else()
  message("  SQLite insert: not measured (SQLite was not found when the build was configured)")
endif()
figure("WalkCards, 10^6 cards" BM_WalkCards_cards_1000000 CARDS ${mega})
figure("CardReader walk (the library's reader), 10^6 cards" BM_ReaderWalk_cards_1000000
       CARDS ${mega})
figure("ListMessages to /dev/null, 10^6 cards" BM_ListMessages_cards_1000000 CARDS ${mega})
figure("C walker (1 MiB preads), 10^6 cards" BM_ReferenceWalk_cards_1000000 CARDS ${mega})
figure("cat FILE >/dev/null, ${BIG_CARDS} cards" BM_Cat_cards_${BIG_CARDS})
figure("cardfile check, ${BIG_CARDS} cards" BM_ToolCheck_cards_${BIG_CARDS})
figure("cardfile dump" BM_ToolDump_cards_${BIG_CARDS})
figure("cardfile dump --json" BM_ToolDumpJson_cards_${BIG_CARDS})
figure("cardfile check, every card damaged" BM_ToolCheckDamaged_cards_${BIG_CARDS})
figure("cardfile repair, sound file" BM_ToolRepair_cards_${BIG_CARDS})
figure("cardfile repair (backup made), every card's prv_infile wrong"
       BM_ToolRepairDamaged_cards_${BIG_CARDS})
figure("the program test, piped input (3 rooms, 9 messages)" BM_TestProgram)

# Card files shared across machines, in a run of their own under the test
# bed (a GlusterFS volume of this machine, mounted twice): the append on the
# volume beside the append to a local file, and appends per second from one
# client and from two at once, one on each mount. Where the bed cannot be set
# up (no /dev/fuse, no gluster, not root) it says why, and they are skipped.
message("")
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tests/gluster/glusterbed.sh ${BENCH}
          "--benchmark_filter=^BM_Shared" --benchmark_repetitions=3
          --benchmark_report_aggregates_only=true --benchmark_out=${work}/shared.json
          --benchmark_out_format=json
  OUTPUT_FILE ${work}/shared.log
  ERROR_VARIABLE bed_said
  RESULT_VARIABLE status)
string(STRIP "${bed_said}" bed_said)
if(status EQUAL 77)
  message("Shared across machines: not measured (${bed_said})")
elseif(NOT status EQUAL 0)
  message("Shared across machines: the run failed (${status}): ${bed_said}")
else()
  bench_read_report(${work}/shared.json s)
  file(COPY_FILE ${work}/shared.json ${kept}/ratios-shared.json)
  message("Shared across machines: GlusterFS replica 2 on this machine, mounted twice, "
          "medians of 3 runs")
  foreach(where "0:a local file" "1:the volume")
    string(REPLACE ":" ";" where "${where}")
    list(GET where 0 arg)
    list(GET where 1 label)
    set(id BM_SharedAppend_where_${arg})
    pad(label "append, 10^3 cards, to ${label}" 52)
    if("${s_${id}_time}" STREQUAL "")
      message("  ${label}not measured")
      continue()
    endif()
    show_time(text ${s_${id}_time})
    pad(text "${text}" 20)
    show_count(calls ${s_${id}_syscalls})
    show_count(other ${s_${id}_other})
    message("  ${label}${text}${calls} calls of the layer (${other} of them fstat, fstatfs "
            "and the coherence calls)")
  endforeach()
  if(NOT "${s_BM_SharedAppend_where_0_time}" STREQUAL "" AND
     NOT "${s_BM_SharedAppend_where_1_time}" STREQUAL "")
    set(local "${s_BM_SharedAppend_where_0_time}")
    math(EXPR times "(${s_BM_SharedAppend_where_1_time} + ${local} / 2) / ${local}")
    pad(label "append on the volume / append to a local file" 52)
    message("  ${label}${times} x")
  endif()
  foreach(clients "1:one client" "2:two clients at once")
    string(REPLACE ":" ";" clients "${clients}")
    list(GET clients 0 arg)
    list(GET clients 1 label)
    pad(label "appends a second to one file, ${label}" 52)
    set(rate "${s_BM_SharedAppendRate_clients_${arg}_appends_per_second}")
    if(rate STREQUAL "")
      message("  ${label}not measured")
    else()
      bench_decimal(text ${rate} 3 0)
      message("  ${label}${text}")
    endif()
  endforeach()
endif()

if(BASELINE)
  message("")
  message("Side by side with the baseline: medians of ${REPETITIONS} rounds")
  foreach(pair "append, 10^3 cards:BM_Append_cards_1000:1"
               "WalkCards, 10^5 cards:BM_WalkCards_cards_100000:100000"
               "ListMessages, 10^5 cards:BM_ListMessages_cards_100000:100000"
               "the program test:BM_TestProgram:1")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 label)
    list(GET pair 1 id)
    list(GET pair 2 cards)
    pad(label "${label}" 30)
    set(line "  ${label}")
    foreach(who c b)
      if("${${who}_${id}_time}" STREQUAL "")
        string(APPEND line "  ${who}: not measured")
        continue()
      endif()
      math(EXPR per_card "${${who}_${id}_time} / ${cards}")
      show_time(text ${per_card})
      if(NOT cards EQUAL 1)
        set(text "${text} per card")
      endif()
      if(id STREQUAL "BM_TestProgram" AND NOT "${${who}_${id}_syscalls}" STREQUAL "")
        show_count(calls ${${who}_${id}_syscalls})
        set(text "${text}, ${calls} system calls")
      endif()
      if(who STREQUAL "c")
        string(APPEND line "now ${text}")
      else()
        string(APPEND line "; baseline ${text}")
      endif()
    endforeach()
    message("${line}")
  endforeach()
endif()

# --- The bars ---------------------------------------------------------------
set(passed 0)
set(failed 0)
set(unmeasured 0)
# bar(LABEL VALUE LIMIT SHOWN_VALUE SHOWN_LIMIT [STRICT]): VALUE <= LIMIT
# passes (VALUE < LIMIT with STRICT); an empty VALUE is not measured.
function(bar label value limit shown shown_limit)
  pad(label "${label}" 52)
  if("${value}" STREQUAL "")
    message("  ${label}not measured: ${shown}")
    math(EXPR count "${unmeasured} + 1")
    set(unmeasured ${count} PARENT_SCOPE)
    return()
  endif()
  if(ARGC GREATER 5)
    set(ok FALSE)
    if(value LESS limit)
      set(ok TRUE)
    endif()
    set(relation "<")
  else()
    set(ok FALSE)
    if(value LESS_EQUAL limit)
      set(ok TRUE)
    endif()
    set(relation "<=")
  endif()
  pad(shown "${shown}" 14)
  pad(bound "${relation} ${shown_limit}" 14)
  if(ok)
    message("  ${label}${shown}${bound}pass")
    math(EXPR count "${passed} + 1")
    set(passed ${count} PARENT_SCOPE)
  else()
    message("  ${label}${shown}${bound}FAIL")
    math(EXPR count "${failed} + 1")
    set(failed ${count} PARENT_SCOPE)
  endif()
endfunction()

# ratio_bar(LABEL A B LIMIT_PERMILLE WHY_NOT): A / B against a limit.
function(ratio_bar label a b limit why_not)
  if("${a}" STREQUAL "" OR "${b}" STREQUAL "" OR "${b}" STREQUAL "0")
    bar("${label}" "" 0 "${why_not}" "")
  else()
    bench_permille(permille ${a} ${b})
    bench_decimal(shown ${permille} 3 2)
    bench_decimal(shown_limit ${limit} 3 2)
    bar("${label}" ${permille} ${limit} "${shown}" "${shown_limit}")
  endif()
  set(passed ${passed} PARENT_SCOPE)
  set(failed ${failed} PARENT_SCOPE)
  set(unmeasured ${unmeasured} PARENT_SCOPE)
endfunction()

# per_card_bar(LABEL ID LIMIT_NS): time per card of 10^6 against a limit.
function(per_card_bar label id limit_ns)
  if("${m_${id}_time}" STREQUAL "")
    bar("${label}" "" 0 "the run is missing" "")
  else()
    math(EXPR ps "${m_${id}_time} / 1000000")
    show_time(shown ${ps})
    math(EXPR limit_ps "${limit_ns} * 1000")
    show_time(shown_limit ${limit_ps})
    bar("${label}" ${ps} ${limit_ps} "${shown}" "${shown_limit}")
  endif()
  set(passed ${passed} PARENT_SCOPE)
  set(failed ${failed} PARENT_SCOPE)
  set(unmeasured ${unmeasured} PARENT_SCOPE)
endfunction()

message("")
message("Targets")
ratio_bar("append / today's append (baseline), 10^3 cards" "${c_BM_Append_cards_1000_time}"
          "${b_BM_Append_cards_1000_time}" 550 "needs BASELINE")
ratio_bar("append / SQLite insert, 10^3 cards" "${m_BM_Append_cards_1000_time}"
          "${m_BM_SqliteInsert_time}" 750 "needs SQLite")
foreach(cards 1000 1000000)
  set(calls "${m_BM_Append_cards_${cards}_os_calls}")
  if(cards EQUAL 1000)
    set(label "10^3")
  else()
    set(label "10^6")
  endif()
  if(calls STREQUAL "")
    bar("append system calls, ${label} cards" "" 0 "needs strace" "")
  else()
    show_count(shown ${calls})
    bar("append system calls, ${label} cards" ${calls} 14000 "${shown}" "14")
  endif()
endforeach()
ratio_bar("append 10^6 cards / append 10^3 cards" "${m_BM_Append_cards_1000000_time}"
          "${m_BM_Append_cards_1000_time}" 1200 "the runs are missing")
per_card_bar("WalkCards per card" BM_WalkCards_cards_1000000 500)
per_card_bar("ListMessages per card, to /dev/null" BM_ListMessages_cards_1000000 1500)
ratio_bar("library reader (CardReader) / C walker" "${m_BM_ReaderWalk_cards_1000000_time}"
          "${m_BM_ReferenceWalk_cards_1000000_time}" 3000 "the runs are missing")
set(cat "${m_BM_Cat_cards_${BIG_CARDS}_time}")
ratio_bar("cardfile check / cat" "${m_BM_ToolCheck_cards_${BIG_CARDS}_time}" "${cat}" 4000
          "the runs are missing")
ratio_bar("cardfile repair / cat, sound file" "${m_BM_ToolRepair_cards_${BIG_CARDS}_time}" "${cat}"
          10000 "the runs are missing")
# Where every card is damaged the repair copies the file first, reads it
# twice, writes it back a block at a time and reports a change for every
# card: 10^7 lines, about 680 MB of text. The copy alone costs several times
# cat's reading of the file. Measured at 19 to 32 times cat; the bar just
# above that.
ratio_bar("cardfile repair / cat, every card damaged"
          "${m_BM_ToolRepairDamaged_cards_${BIG_CARDS}_time}" "${cat}" 33000 "the runs are missing")
ratio_bar("cardfile dump / cat" "${m_BM_ToolDump_cards_${BIG_CARDS}_time}" "${cat}" 40000
          "the runs are missing")
ratio_bar("cardfile dump --json / cat" "${m_BM_ToolDumpJson_cards_${BIG_CARDS}_time}" "${cat}"
          20000 "the runs are missing")
# The program's calls: against the baseline's when there is one, else against
# the count the bar was set from.
set(program_calls "${m_BM_TestProgram_syscalls}")
if(BASELINE AND NOT "${b_BM_TestProgram_syscalls}" STREQUAL "")
  set(limit_calls "${b_BM_TestProgram_syscalls}")
  set(limit_from "baseline's")
else()
  set(limit_calls 1354000)
  set(limit_from "1354")
endif()
if(program_calls STREQUAL "")
  bar("program system calls" "" 0 "needs strace" "")
else()
  math(EXPR limit "${limit_calls} / 2")
  show_count(shown ${program_calls})
  show_count(shown_limit ${limit})
  bar("program system calls (0.5 x ${limit_from})" ${program_calls} ${limit} "${shown}"
      "${shown_limit}")
endif()
foreach(kind "ToolCheck:check:sound file" "ToolCheckDamaged:check:every card damaged"
             "ToolRepair:repair:sound file" "ToolRepairDamaged:repair:every card damaged")
  string(REPLACE ":" ";" kind "${kind}")
  list(GET kind 0 id)
  list(GET kind 1 command)
  list(GET kind 2 label)
  set(rss "${m_BM_${id}_cards_${BIG_CARDS}_max_rss}")
  if(rss STREQUAL "")
    bar("${command} max RSS, ${label}" "" 0 "the run is missing" "")
  else()
    math(EXPR kib "${rss} / 1024")
    bar("${command} max RSS, ${label}" ${rss} 8000000 "${kib} KiB" "8 MB" STRICT)
  endif()
endforeach()
math(EXPR total "${passed} + ${failed} + ${unmeasured}")
message("")
message("${passed} of ${total} targets pass, ${failed} fail, ${unmeasured} not measured. "
        "Reports: ${kept}/ratios-main.json and ratios-main.log")

file(REMOVE_RECURSE "${work}")
