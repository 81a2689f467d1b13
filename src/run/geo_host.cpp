#include "run/geo_host.h"

std::string_view GeoHost() {
  return QUINDRALOTEX_GEO_HOST;
}
