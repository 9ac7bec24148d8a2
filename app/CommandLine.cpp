/*
 * Reads the application's own options from the argument list: the parser only fills a record,
 * while ParseCommandLine publishes the file name and, for a render node, opens the cluster port
 * and returns true.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cstdlib>

#include "app/App.h"
#include "app/Cluster.h"
#include "app/Services.h"
#include "platform/framework/DXUT.h"
#include "platform/os/Paths.h"

CommandLineOptions ParseCommandLineArgs(const std::vector<std::string>& args) {
    CommandLineOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            continue;
        }
        const std::string name = os::ToLower(arg.substr(1));
        const bool takesValue = name == "port" || name == "protocol" || name == "file";
        if (!takesValue) {
            continue;
        }
        // An option that is the last argument has no value and is ignored.
        if (i + 1 >= args.size()) {
            break;
        }
        // The value is taken as it stands, even if it starts with '-', and the index moves past it
        // so that it is not read as an option.
        const std::string& value = args[++i];
        if (name == "port") {
            int port = 0;
            for (char c : value) {
                // Testing the size before the multiplication keeps port at or below 1000009, so it
                // cannot overflow an int: "80a" gives 80, and "12345678" stops at 123456.
                if (!std::isdigit(static_cast<unsigned char>(c)) || port > 100000) {
                    break;
                }
                port = port * 10 + (c - '0');
            }
            options.port = port;
            ++options.clusterOptions;
        } else if (name == "protocol") {
            options.datagram = !value.empty() && (value[0] == 'U' || value[0] == 'u');
            ++options.clusterOptions;
        } else {
            options.file = value;
        }
    }
    return options;
}

bool ParseCommandLine() {
    g_wszFileOption.clear();
    const CommandLineOptions options = ParseCommandLineArgs(framework::GetCommandLineArgs());
    g_wszFileOption = options.file;
    if (!options.IsClusterNode()) {
        return false;
    }
    // A render node that cannot open its port has told why; it ends before any window opens.
    if (!OpenClusterPort(options.port, options.datagram)) {
        std::exit(-1);
    }
    return true;
}
