# SPDX-License-Identifier: MIT
# Copies the manual page SOURCE to OUTPUT with VERSION as the version in its title line
# (.TH VINTU 1 "<date>" "vintu <version>" ...), so the installed page names the built version.
file(READ ${SOURCE} page)
string(REGEX MATCH "\n\\.TH VINTU 1 \"[^\"]*\" \"vintu [0-9.]+\"" title "${page}")
if(NOT title)
  message(FATAL_ERROR "${SOURCE} has no title line .TH VINTU 1 \"<date>\" \"vintu <version>\"")
endif()
string(REGEX REPLACE "\"vintu [0-9.]+\"$" "\"vintu ${VERSION}\"" stamped "${title}")
string(REPLACE "${title}" "${stamped}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
