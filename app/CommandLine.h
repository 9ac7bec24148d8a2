#pragma once
// The application's own command-line options: "-file" (a project to open on the first frame)
// and "-port" with "-protocol" (a render node of a display wall). Names are matched without
// regard to case; each takes the next argument as its value. The framework reads its own
// options from the same command line.
#include <string>
#include <vector>

struct CommandLineOptions {
    std::string file;     ///< empty when absent
    int port = 0;         ///< leading decimal digits of the value; 0 without digits
    bool datagram = false; ///< a protocol value beginning with 'U' or 'u'
    int clusterOptions = 0; ///< how many "port" and "protocol" options were seen
    /// Exactly two cluster options (normally one of each) make a render node.
    bool IsClusterNode() const { return clusterOptions == 2; }
};

/// Parses the arguments, argv[0] first (it is skipped).
CommandLineOptions ParseCommandLineArgs(const std::vector<std::string>& args);
