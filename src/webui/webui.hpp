#pragma once
// Everything a page author needs: ids, component builders, callbacks, pages, routes.
#include "webui/app.hpp"
#include "webui/callback.hpp"
#include "webui/component.hpp"
#include "webui/components.hpp"
#include "webui/http.hpp"
#include "webui/id.hpp"
#include "webui/json.hpp"
#include "webui/session.hpp"
#include "webui/typed_array.hpp"
