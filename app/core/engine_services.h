#pragma once
// Services an engine's set-up installs (the preference store view, the
// asynchronous store, the cloud client): found, never made on demand.

#include <typeinfo>

#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

template <typename T>
T& installedService(platform::EngineContext& ctx) {
    if (T* s = ctx.find<T>()) return *s;
    throw platform::StateError(QStringLiteral("engine service not installed: ") +
                               QString::fromLatin1(typeid(T).name()));
}

}  // namespace korvanta
