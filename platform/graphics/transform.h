// Geometric transformations of bitmaps. Coordinates put pixel centres on
// integers; SrcRect is the part of the source that is transformed.
#pragma once

#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"

namespace plat {

class TTransformation {
public:
    virtual ~TTransformation() = default;
    TFloatRect SrcRect;
    virtual TFloatPoint Transform(TFloatPoint P) const = 0;
    virtual TFloatPoint ReverseTransform(TFloatPoint P) const = 0;
    // ReverseTransform of the pixels X0..X1-1 of row Y, into Out.
    virtual void ReverseRow(int Y, int X0, int X1, TFloatPoint* Out) const;
    // Destination pixels the transformed SrcRect may reach.
    virtual TRect GetTransformedBounds() const;
};

class TAffineTransformation : public TTransformation {
public:
    TAffineTransformation() { Clear(); }
    // Back to the identity.
    void Clear();
    void Translate(double DX, double DY);
    void Scale(double SX, double SY);
    // Degrees, counter-clockwise on screen, about the origin or (CX, CY).
    void Rotate(double Alpha);
    void Rotate(double CX, double CY, double Alpha);
    void Skew(double FX, double FY);

    TFloatPoint Transform(TFloatPoint P) const override;
    TFloatPoint ReverseTransform(TFloatPoint P) const override;

private:
    // Row-vector convention: [x y 1] * M, appended operations multiply on the right.
    void Append(const double N[3][3]);
    double M[3][3];
};

// Swells the middle of SrcRect (BloatPower > 0) or pinches it (< 0), leaving
// its edges in place.
class TBloatTransformation : public TTransformation {
public:
    float BloatPower = 0.3f;
    TFloatPoint Transform(TFloatPoint P) const override;
    TFloatPoint ReverseTransform(TFloatPoint P) const override;
    // Keeps the sines of the columns between rows: the same points as
    // ReverseTransform for a fraction of the sines.
    void ReverseRow(int Y, int X0, int X1, TFloatPoint* Out) const override;
    TRect GetTransformedBounds() const override;

private:
    mutable std::vector<double> FColumnSines;
    mutable int FColumnsFrom = 0;
    mutable TFloatRect FColumnsRect{};
};

// Src's SrcRect, transformed, onto Dst with Src's draw mode, combine mode,
// master alpha and resampler, inside Dst's clip.
void Transform(TBitmap32& Dst, const TBitmap32& Src, const TTransformation& Transformation);

} // namespace plat
