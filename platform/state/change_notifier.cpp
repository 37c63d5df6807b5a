#include "platform/state/change_notifier.h"
