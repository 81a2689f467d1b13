#include "console/console.h"
#include "run/live_stages.h"
#include "run/run_driver.h"

int main() {
  LiveStages stages;
  int exit_code = RunProgram(stages, GeoHost());
  ShutDownConsole();
  return exit_code;
}
