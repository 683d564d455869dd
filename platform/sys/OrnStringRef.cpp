/*
 * Defines the two one-unit texts that stand in for null text pointers.
 */
#include "platform/sys/OrnStringRef.h"

const char16_t g_ornEmptyWideText[1] = {0};
const char g_ornEmptyNarrowText[1] = {0};
