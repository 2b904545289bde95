# quorvell_build_stamp(<date_var> <time_var>)
#
# The moment of this build as the about dialog shows it: the date as
# "Aug 15 2011" (English month abbreviation, day without a leading zero,
# four-digit year) and the time as "10:20:06". When the environment sets
# SOURCE_DATE_EPOCH, as reproducible builds do, the stamp is that moment in
# UTC; otherwise it is the current local time.
function(quorvell_build_stamp date_var time_var)
  set(zone "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '$ENV{SOURCE_DATE_EPOCH}'")
    endif()
    set(zone UTC)
  endif()
  # string(TIMESTAMP) itself takes SOURCE_DATE_EPOCH when it is set.
  string(TIMESTAMP month "%m" ${zone})
  string(TIMESTAMP day "%d" ${zone})
  string(TIMESTAMP year "%Y" ${zone})
  string(TIMESTAMP clock "%H:%M:%S" ${zone})
  # Month names in English whatever the build machine's language.
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  string(REGEX REPLACE "^0" "" day "${day}")
  set(${date_var} "${month_name} ${day} ${year}" PARENT_SCOPE)
  set(${time_var} "${clock}" PARENT_SCOPE)
endfunction()

# quorvell_c_string(<var> <text>)
#
# <text> as the inside of a C++ string literal: backslashes, double quotes
# and line ends escaped.
function(quorvell_c_string var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
