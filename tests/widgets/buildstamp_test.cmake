# The about dialog's build stamp: run with -DSOURCE_DIR=<the source tree>.
# With SOURCE_DATE_EPOCH the stamp is that moment in UTC, whatever the
# machine's time zone; without it, the current time in the same form.
include(${SOURCE_DIR}/cmake/BuildStamp.cmake)

function(expect_stamp epoch expected_date expected_time)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  set(ENV{TZ} "Asia/Tokyo")
  quorvell_build_stamp(date time)
  if(NOT date STREQUAL expected_date OR NOT time STREQUAL expected_time)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch}: got '${date} ${time}', expected '${expected_date} ${expected_time}'")
  endif()
endfunction()

expect_stamp(1313403606 "Aug 15 2011" "10:20:06")
expect_stamp(1312539606 "Aug 5 2011" "10:20:06")
expect_stamp(946684799 "Dec 31 1999" "23:59:59")
expect_stamp(0 "Jan 1 1970" "00:00:00")

unset(ENV{SOURCE_DATE_EPOCH})
quorvell_build_stamp(date time)
if(NOT date MATCHES "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]? [0-9][0-9][0-9][0-9]$"
   OR NOT time MATCHES "^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$")
  message(FATAL_ERROR "Without SOURCE_DATE_EPOCH: got '${date} ${time}'")
endif()

quorvell_c_string(escaped "a \"quoted\" back\\slash\nline")
if(NOT escaped STREQUAL "a \\\"quoted\\\" back\\\\slash\\nline")
  message(FATAL_ERROR "quorvell_c_string gave '${escaped}'")
endif()
