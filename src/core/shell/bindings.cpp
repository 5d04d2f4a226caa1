#include "shell/bindings.h"

namespace sq {

namespace {

TEffectFunctions BindEffects() {
    TEffectFunctions f;
    return f;
}

TFormatFunctions BindFormats() {
    TFormatFunctions f;
    return f;
}

}  // namespace

TEffectFunctions& Effects() {
    static TEffectFunctions functions = BindEffects();
    return functions;
}

TFormatFunctions& Formats() {
    static TFormatFunctions functions = BindFormats();
    return functions;
}

}  // namespace sq
