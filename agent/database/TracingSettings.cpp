#include "database/TracingSettings.h"

TracingSettings& tracingSettings = *new TracingSettings();
