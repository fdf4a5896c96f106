#pragma once
// The TIFF and PNG predictors that follow FlateDecode and LZWDecode.

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

// Undoes the predictor named by /Predictor in parameters (with /Colors,
// /BitsPerComponent, /Columns). Predictor 1 or less, or no parameters, gives the
// data unchanged; 2 is the TIFF predictor; every value from 3 up selects the PNG
// predictors, whose type is read from each row. The result is never longer than
// the data. Throws CosParseException for an unsupported TIFF sample size, an
// unknown PNG row type, and Colors, BitsPerComponent or Columns below 1 or too
// large to make a row.
Bytes applyPredictor(Bytes data, const CosDictionary* parameters);

// The size of the data that applyPredictor turns into `outputSize` bytes under
// these parameters (PNG rows carry one byte more each); 0 when the parameters
// make no rows or the size does not fit.
std::size_t sizeBeforePredictor(std::size_t outputSize, const CosDictionary* parameters);

}  // namespace pdf
