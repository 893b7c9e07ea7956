// SPDX-License-Identifier: MIT
// The option form of the command line, `vintu OPTION... [FILE]...`, taken when the first argument
// begins with '-'. See option_form.cpp.
#pragma once

namespace vintu::tool {

// Runs the whole command line; returns the exit status: 0 when every file went well, 1 when any
// was refused or failed or the options were wrong.
int RunOptionForm(int argc, char** argv, const char* versionText);

}  // namespace vintu::tool
