#pragma once
// The framework speaks JSON everywhere; page code sees it only as property values.
#include <nlohmann/json.hpp>

namespace webui {
using Json = nlohmann::json;
}
