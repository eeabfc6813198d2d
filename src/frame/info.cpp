// info.cpp -- RavloInfo, the export that does nothing.
#include "ravlo32.h"

extern "C" RAVLO_API int32_t RAVLO_CALL RavloInfo(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) noexcept {
    return RESULT_OK;
}
