#pragma once
// Pieces of the recursive Gaussian shared by its files: the coefficients in
// extended precision, and the vector paths of the rows and of the columns,
// each in a file of its own beside the plain path that it must match.
#include "filters/RecursiveGaussian.h"

namespace silbrix {

struct Extended {
  long double a1, a2, a3, B, B2, sum;  // sum = 1 - a1 - a2 - a3
  long double M[9];
  explicit Extended(const TYvVCoefficients& c)
      : a1(c.a1), a2(c.a2), a3(c.a3), B(c.B), B2(B * B), sum(1.0L - a1 - a2 - a3) {
    for (int i = 0; i < 9; ++i) M[i] = c.M[i];
  }
};

// Which way the rows' vector paths decide when their steps are taken one by
// one (YvVRowStepsFma, YvVRowStepsAvx512): as the rows do (the fast decision,
// and the full one for a while after the fast one meets zeros, tiny values or
// terms out of their usual order), always the fast one first, or always the
// full one.
enum class YvVRowPath { kAsRows, kFast, kFull };

#if SILBRIX_FMA_ROWS
// Whether this processor has AVX2 and FMA, for the rows' vector path.
bool YvVHasFmaRows();
// Filters rows y0.. of src into dst four or eight at a time with AVX2 and
// FMA while whole groups of four remain before y1; returns the first row
// left for the plain path.
int YvVRowsFma(const Extended& k, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1);
// n steps of four rows exactly as YvVRowsFma takes them one after the other
// (lane j of step i at 4 i + j), for checking its decisions lane by lane:
// e = a1 u1 + x + a2 u2 + a3 u3 forward or B2 x + a1 u1 + a2 u2 + a3 u3
// backward (x a float value), v = double(e) and f = float(e).
void YvVRowStepsFma(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                    const double* u3, double* v, float* f);
void YvVRowStepsFma(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                    const double* u3, double* v, float* f, YvVRowPath path);
#endif

#if SILBRIX_AVX512_ROWS
// Whether the processor has AVX-512 F, DQ and VL, for the rows' widest path.
bool YvVHasAvx512Rows();
// As YvVRowsFma, sixteen or eight rows at a time while whole groups of
// eight remain; returns the first row left for the narrower paths.
int YvVRowsAvx512(const Extended& k, const TFloatPlane& src, const TFloatPlane& dst, int y0, int y1);
// As YvVRowStepsFma, with eight lanes a step (lane j of step i at 8 i + j).
void YvVRowStepsAvx512(const Extended& k, bool backward, int n, const double* x, const double* u1, const double* u2,
                       const double* u3, double* v, float* f, YvVRowPath path);
#endif

#if SILBRIX_VECTOR_TYPES
// Columns the column pass's vector helpers take at a time.
constexpr int kYvVColumnLanes = 8;
// One row of the forward half of the vertical pass over the first w columns
// (w a multiple of kYvVColumnLanes): the new samples go to row and nb,
// except in unsettled columns, which keep their input in row and are
// flagged. Returns whether any column is flagged.
bool YvVColumnsForwardVector(double a1, double a2, double a3, const double* b1, const double* b2, const double* b3,
                             float* row, double* nb, std::int32_t* flag, int w);
// One row of the backward half: v = B2 y + a1 v1 + a2 v2 + a3 v3 settled to
// a float, then float(v + m) settled likewise; row keeps y where either is
// unsettled.
bool YvVColumnsBackwardVector(double B2, double a1, double a2, double a3, double m, const double* b1,
                              const double* b2, const double* b3, float* row, double* nb, std::int32_t* flag, int w);
#endif

#if SILBRIX_AVX512_COLUMNS
// Whether the processor has AVX-512 F, DQ and VL, for the columns' widest path.
bool YvVHasAvx512Columns();
// The two halves of the vertical pass as above, with AVX-512. Flags are
// written only for the groups of kYvVColumnLanes columns that have an
// unsettled one, and the first columns of those groups go to `groups`;
// returns their number.
int YvVColumnsForwardAvx512(double a1, double a2, double a3, const double* b1, const double* b2, const double* b3,
                            float* row, double* nb, std::int32_t* flag, std::int32_t* groups, int w);
int YvVColumnsBackwardAvx512(double B2, double a1, double a2, double a3, double m, const double* b1, const double* b2,
                             const double* b3, float* row, double* nb, std::int32_t* flag, std::int32_t* groups, int w);
#endif

}  // namespace silbrix
