// The subcommands of the dvmux command. Each takes the arguments after the
// subcommand's name (argv[0] is the subcommand) and returns the exit
// status: 0 success, 1 failure, 2 usage error.
#pragma once

namespace dvtool {

int cmd_mux(int argc, char **argv);
int cmd_demo(int argc, char **argv);
int cmd_probe(int argc, char **argv);
int cmd_extract(int argc, char **argv);
int cmd_undo(int argc, char **argv);

}  // namespace dvtool
