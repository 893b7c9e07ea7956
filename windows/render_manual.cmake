# SPDX-License-Identifier: MIT
# Renders the manual page SOURCE with GROFF to plain ASCII text in OUTPUT, lines ending in CR LF.
# grotty's -c -b -o -u leave out the escape sequences and overstrikes a terminal would use.
execute_process(COMMAND ${GROFF} -mandoc -Tascii -P-c -P-b -P-o -P-u ${SOURCE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${SOURCE}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
