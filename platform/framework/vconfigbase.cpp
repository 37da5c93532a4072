/*
 * Anchors the abstract configuration interface with its out-of-line virtual destructor.
 */
#include "vconfigbase.h"

VConfigBase::~VConfigBase() = default;
