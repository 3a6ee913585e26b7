// The reader kit is all templates; this unit checks that its header stands on its own.
#include "records/RecordReader.h"
