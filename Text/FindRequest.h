#pragma once

#include "Core/String.h"
#include "Core/Types.h"

// One search as the find panel hands it to its owner, and the owner's search state.
// replaceAll, count and filter ask for one run each; the other bytes are options.
struct FindRequest {
    String findText;
    String replaceText;
    u8 matchCase = 0;
    u8 wholeWord = 0;
    u8 replace = 0;       // a selected match is replaced before the next is searched
    u8 regex = 0;         // findText is a Regex pattern (searched forwards only)
    u8 escapes = 0;       // the panel has expanded backslash escapes
    u8 replaceAll = 0;
    u8 inSelection = 0;   // keep to the selection the search started with
    u8 count = 0;         // count matches only
    u8 filter = 0;        // collect the lines with (or without) a match
    u8 invertFilter = 0;
};
