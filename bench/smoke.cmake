# A short run of one benchmark program (ctest's bench_smoke tests): every case runs for at
# least 40 ms of its measured time, so that a case of a few milliseconds runs several iterations
# and a per-tick case some hundred thousand ticks (what a case does over many ticks is run too:
# a bench whose own set-up creeps, wraps or runs out of room errs within that, as the phasing
# bench whose offset crept by 0.2 a shift did after 400000 ticks; at 1 ms it ran 12000); fails
# when the program fails or when a case reports an error, which Google Benchmark prints without
# failing itself. The installed Google Benchmark (1.7) has no minimum count of iterations.
#   cmake -DBENCH=<program> -DOUT=<json file> -P smoke.cmake
execute_process(COMMAND "${BENCH}" --benchmark_min_time=0.04 --benchmark_format=console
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
