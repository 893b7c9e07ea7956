# SPDX-License-Identifier: MIT
# Writes the Windows text of the zip (vintu.txt) to OUTPUT: a title with VERSION, the usage, and
# the "On Windows" section of SOURCE (docs/TOOL.md) as plain text, so the zip describes what the
# Windows program does and follows the document. Markdown's emphasis, code marks and links are
# dropped and the usual typographic marks spelled in ASCII; the text must be plain ASCII, and its
# lines end in CR LF so any editor shows them.
file(READ ${SOURCE} doc)
set(heading "\n## On Windows\n")
string(FIND "${doc}" "${heading}" start)
if(start LESS 0)
  message(FATAL_ERROR "${SOURCE} has no \"## On Windows\" section")
endif()
string(LENGTH "${heading}" skip)
math(EXPR start "${start} + ${skip}")
string(SUBSTRING "${doc}" ${start} -1 section)
# The section ends at the next heading of its level or above.
string(REGEX MATCH "\n##? " next "${section}")
if(next)
  string(FIND "${section}" "${next}" end)
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
string(REGEX REPLACE "\\*\\*([^*]+)\\*\\*" "\\1" section "${section}")
string(REGEX REPLACE "`([^`]*)`" "\\1" section "${section}")
string(REGEX REPLACE "\\[([^]]*)\\]\\(([^)]*)\\)" "\\1 (\\2)" section "${section}")
string(STRIP "${section}" section)

set(title "vintu ${VERSION} for Windows")
string(LENGTH "${title}" width)
string(REPEAT "=" ${width} rule)
set(text "${title}
${rule}

Usage:  vintu e INFILE OUTFILE   compresses INFILE into OUTFILE
        vintu d INFILE OUTFILE   restores INFILE into OUTFILE

What follows is the \"On Windows\" part of the tool's documentation (docs/TOOL.md in the
source), which says how vintu.exe differs from the program on other systems; the rest of that
document and the manual page (docs/vintu.1) describe the run, the progress marks, the failure
line and the exit statuses common to both. vintu is under the MIT license (LICENSE).

${section}
")
# The document's typography, in ASCII (the last pair is a no-break space); anything else outside
# ASCII stops the build.
foreach(pair "−|-" "–|-" "—|--" "‘|'" "’|'" "“|\"" "”|\""
        "…|..." "×|x" "≤|<=" "≥|>=" "→|->" " | ")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
string(REGEX MATCH "[^\n -~]" foreign "${text}")
if(NOT foreign STREQUAL "")
  message(FATAL_ERROR "the \"On Windows\" section of ${SOURCE} holds characters outside ASCII")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
