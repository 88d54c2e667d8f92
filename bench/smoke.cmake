# A short run of one benchmark program (ctest's bench_smoke tests): every case runs for at
# least a millisecond of its measured time (many ticks of a per-tick case, so that what a case
# does over several ticks is run too; one iteration of a long one); fails when the program fails
# or when a case reports an error, which Google Benchmark prints without failing itself.
#   cmake -DBENCH=<program> -DOUT=<json file> -P smoke.cmake
execute_process(COMMAND "${BENCH}" --benchmark_min_time=0.001 --benchmark_format=console
                        --benchmark_out=${OUT} --benchmark_out_format=json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BENCH} ended with ${rc}\n${out}\n${err}")
endif()
file(READ "${OUT}" json)
string(JSON n LENGTH "${json}" benchmarks)
set(failed "")
if(n GREATER 0)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON e ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_occurred)
    if(e)
      string(JSON name GET "${json}" benchmarks ${i} name)
      string(JSON msg GET "${json}" benchmarks ${i} error_message)
      string(APPEND failed "  ${name}: ${msg}\n")
    endif()
  endforeach()
endif()
if(n EQUAL 0)
  message(FATAL_ERROR "${BENCH} ran no case\n${out}")
endif()
if(failed)
  message(FATAL_ERROR "cases of ${BENCH} reported an error:\n${failed}")
endif()
message(STATUS "${BENCH}: ${n} cases, no error")
