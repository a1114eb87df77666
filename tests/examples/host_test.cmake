# Runs the example host on every sample, as tools/run-examples.sh does, and
# checks what it prints: the kind, transform and counts of each block, that
# each printed wire or stub verifies through the host, the answer of each
# verification request, and the statistics and replacements of each rewrite.
# A sample without an expectation here fails, so a new sample needs one.
#   cmake -DHOST=<hv_host> -DSAMPLES=<examples/samples> -DWORK=<scratch dir> -P host_test.cmake
cmake_minimum_required(VERSION 3.25)

# Every failed check is a SEND_ERROR: the script goes on and exits non-zero.
# Runs the host and leaves its stdout (without the final line feed) in `out`.
function(run_host out)
  execute_process(COMMAND "${HOST}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "hv_host ${ARGN} exited with ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Checks members of a JSON result: pairs of a dotted path and its expected
# value (strings unquoted, numbers and booleans as written).
function(expect_members label json)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args path want)
    string(REPLACE "." ";" keys "${path}")
    string(JSON got ERROR_VARIABLE err GET "${json}" ${keys})
    if(err)
      message(SEND_ERROR "${label}: no ${path} in ${json}")
    elseif(NOT got STREQUAL want)
      message(SEND_ERROR "${label}: ${path} is \"${got}\", expected \"${want}\"")
    endif()
  endwhile()
endfunction()

# The JSON string literal of member `key` in a compact result, as printed.
function(literal_of out json key next_key)
  string(FIND "${json}" "\"${key}\":\"" at)
  string(FIND "${json}" "\",\"${next_key}\":" end)
  if(at EQUAL -1 OR end EQUAL -1)
    message(SEND_ERROR "no ${key} before ${next_key} in ${json}")
    set(${out} "\"\"" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\"${key}\":" skip)
  math(EXPR from "${at} + ${skip}")
  math(EXPR len "${end} + 1 - ${from}")
  string(SUBSTRING "${json}" ${from} ${len} lit)
  set(${out} "${lit}" PARENT_SCOPE)
endfunction()

# Verifies a wire literal against a hash through the host.
function(expect_verifies label literal hash)
  file(WRITE "${WORK}/verify.json" "{\"wire\":${literal},\"hash\":\"${hash}\"}")
  run_host(answer verify "${WORK}/verify.json")
  if(NOT answer STREQUAL "{\"ok\":true}")
    message(SEND_ERROR "${label}: the printed wire does not verify: ${answer}")
  endif()
endfunction()

# Lists in `out` the files matching `glob` that have an expectation, a
# variable named <prefix>_<file name>: a glob that matches nothing, or a file
# without an expectation, is an error.
function(expected_samples out glob prefix)
  file(GLOB files LIST_DIRECTORIES false "${glob}")
  if(NOT files)
    message(SEND_ERROR "no samples match ${glob}")
  endif()
  set(found)
  foreach(f IN LISTS files)
    get_filename_component(name "${f}" NAME)
    if(DEFINED ${prefix}_${name})
      list(APPEND found "${f}")
    else()
      message(SEND_ERROR "no expectation for sample ${name}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# ---- hv_host block FILE ----
set(block_lsblk.json kind compressed transform doc input_bytes 459 input_tokens 128 output_tokens 88 tokens_saved 40)
set(block_packages.json
  kind compressed transform nested input_bytes 3664 input_tokens 1462 output_tokens 556 tokens_saved 906)
set(block_ps.txt kind offloaded marker "<<hvload:765b1fa0b01d6f0c>>" input_bytes 3904 input_tokens 1556)
set(block_sentence.txt kind verbatim input_bytes 37 input_tokens 6 tokens_saved 0)

expected_samples(blocks "${SAMPLES}/blocks/*" block)
foreach(f IN LISTS blocks)
  get_filename_component(name "${f}" NAME)
  run_host(result block "${f}")
  expect_members("block ${name}" "${result}" ${block_${name}})
  string(JSON kind ERROR_VARIABLE err GET "${result}" kind)
  if(kind STREQUAL "compressed")
    literal_of(wire "${result}" wire input_bytes)
    string(JSON hash GET "${result}" certificate hash)
    expect_verifies("block ${name}" "${wire}" "${hash}")
  elseif(kind STREQUAL "offloaded")
    # The stub names its marker; it verifies against any hash that begins
    # with the marker's 16 digits.
    literal_of(stub "${result}" stub marker)
    string(JSON marker GET "${result}" marker)
    string(SUBSTRING "${marker}" 9 16 id)
    string(FIND "${stub}" "${marker}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "block ${name}: the stub does not carry ${marker}")
    endif()
    expect_verifies("block ${name}" "${stub}" "${id}000000000000000000000000000000000000000000000000")
  endif()
endforeach()

# ---- hv_host verify REQUEST ----
set(verify_verify-json-variant.json "{\"ok\":true}")
set(verify_verify-marker.json "{\"ok\":true}")
set(verify_verify-mismatch.json "{\"ok\":false}")
expected_samples(requests "${SAMPLES}/verify-*.json" verify)
foreach(f IN LISTS requests)
  get_filename_component(name "${f}" NAME)
  run_host(answer verify "${f}")
  if(NOT answer STREQUAL verify_${name})
    message(SEND_ERROR "verify ${name}: ${answer}, expected ${verify_${name}}")
  endif()
endforeach()

# ---- hv_host rewrite REQUEST DIR ----
# Statistics, then the start of each tool result's content in the rewritten
# request (message index, part index, prefix).
set(rewrite_anthropic.json
  stats.blocks_rewritten 2 stats.blocks_first_seen 2 stats.blocks_kept 0 stats.input_tokens 2100
  stats.output_tokens 843 stats.tokens_saved 1257 stats.transforms.0 nested stats.transforms.1 doc)
set(rewrite_anthropic.json_contents "2 0 HVNEST " "4 0 HVDOC ")
expected_samples(provider_requests "${SAMPLES}/requests/*.json" rewrite)
foreach(f IN LISTS provider_requests)
  get_filename_component(name "${f}" NAME)
  run_host(result rewrite "${f}" "${WORK}/offload")
  expect_members("rewrite ${name}" "${result}" ${rewrite_${name}})
  foreach(c IN LISTS rewrite_${name}_contents)
    string(REGEX MATCH "^([0-9]+) ([0-9]+) (.*)$" m "${c}")
    string(JSON content ERROR_VARIABLE err GET "${result}" request messages ${CMAKE_MATCH_1} content
      ${CMAKE_MATCH_2} content)
    string(FIND "${content}" "${CMAKE_MATCH_3}" at)
    if(err OR NOT at EQUAL 0)
      message(SEND_ERROR "rewrite ${name}: message ${CMAKE_MATCH_1} part ${CMAKE_MATCH_2} does not start with \"${CMAKE_MATCH_3}\"")
    endif()
  endforeach()
  # Sent again in a new session over the same directory: the same result.
  run_host(again rewrite "${f}" "${WORK}/offload")
  if(NOT again STREQUAL result)
    message(SEND_ERROR "rewrite ${name}: a second session answers differently")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
