#include "run/fatal_ends.h"
#include "run/live_world.h"
#include "run/run_driver.h"

int main() {
  return RunGuarded([] {
    SystemConsole console;
    NetworkPageSource pages;
    WorkingDirectoryCityListFile file;
    SleepingRetryPause pause;
    return RunProgram({console, pages, file, pause}, {.geo_host = GeoHost()});
  });
}
