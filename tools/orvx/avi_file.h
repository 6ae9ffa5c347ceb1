#pragma once
// A reader and a writer of AVI files: one video stream the tool codes, and
// any other streams (audio, text, ...) carried through unchanged.
//
// Reading: AVI 1.0 (RIFF 'AVI ' with hdrl/avih/strl/strh/strf/strd/strn,
// LIST movi with 'NNxx' chunks, optional idx1) and the OpenDML extension: the
// chunks of every following RIFF 'AVIX' are taken from its movi list by
// walking it (the OpenDML index chunks are not needed for that). Every size
// and offset read from the file is checked against the file's length, so a
// damaged or truncated file gives an error message, never a read outside the
// file.
//
// Writing: OpenDML, so that a file has no size limit: the first RIFF 'AVI '
// holds the headers with an 'odml'/'dmlh' list and an 'indx' super index per
// stream, its movi list and an 'idx1' (so that readers of AVI 1.0 play what it
// holds); each RIFF ends its movi list with one 'ixNN' standard index per
// stream; further RIFF 'AVIX' follow once a RIFF reaches its size limit. To a
// sink that cannot seek (a pipe) a single RIFF is streamed instead, with the
// counts given in advance and no sizes to fill in afterwards.
//
// The parts: riff.h (chunk codes, header fields, little-endian access),
// avi_stream.h (streams and chunks), avi_reader.h, avi_writer.h.

#include "tools/orvx/avi_reader.h"
#include "tools/orvx/avi_stream.h"
#include "tools/orvx/avi_writer.h"
#include "tools/orvx/riff.h"
