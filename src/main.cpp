#include "console/console.h"
#include "run/fatal_ends.h"
#include "run/live_stages.h"
#include "run/run_driver.h"

int main() {
  return RunGuarded([] {
    LiveStages stages;
    int exit_code = RunProgram(stages, GeoHost());
    ShutDownConsole();
    return exit_code;
  });
}
