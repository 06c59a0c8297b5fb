// A process that writes the agent log the way the agent's entry points do:
// the log options are applied first, then every further argument is logged.
// An argument "!err:<text>" logs <text> and asks for a copy on the standard
// error stream; "!threads:<n>:<lines>" logs from n threads at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AgentLog.h"
#include "state/LogOptions.h"
#include "state/Options.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: agent_log_probe OPTIONS [MESSAGE...]\n");
    return 2;
  }
  Options options;
  applyLogOptions(options, ZString(argv[1]));
  for (int i = 2; i < argc; i++) {
    const char* arg = argv[i];
    if (strncmp(arg, "!err:", 5) == 0) {
      logMessage(ZString(arg + 5), stderr);
    } else if (strncmp(arg, "!threads:", 9) == 0) {
      int threads = atoi(arg + 9);
      const char* colon = strchr(arg + 9, ':');
      int lines = colon != nullptr ? atoi(colon + 1) : 100;
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; t++) {
        workers.emplace_back([t, lines] {
          for (int k = 0; k < lines; k++) {
            std::string text = "T" + std::to_string(t) + " L" + std::to_string(k) + " payload";
            logMessage(ZString(text.c_str()), nullptr);
          }
        });
      }
      for (std::thread& w : workers) w.join();
    } else {
      logMessage(ZString(arg), nullptr);
    }
  }
  return 0;
}
