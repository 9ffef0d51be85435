// A list of equally sized pictures.
#ifndef VCL_IMGLIST_H
#define VCL_IMGLIST_H

#include "vcl/Classes.h"
#include "vcl/Graphics.h"

namespace vcl {

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent *AOwner);
    ~TImageList() override;

    // Entry size, 16 x 16 by default; set it before adding.
    void SetWidth(int value) { FWidth = value; }
    void SetHeight(int value) { FHeight = value; }

    // Copies the top-left Width x Height pixels of image (a smaller image is
    // padded with transparent pixels). Returns the index.
    int Add(const TBitmap &image);
    // Makes bitmap an opaque white Width x Height image and draws entry index on it.
    // False (bitmap untouched) when index is out of range.
    bool GetBitmap(int index, TBitmap &bitmap) const;

private:
    int FWidth = 16, FHeight = 16;
    std::vector<QImage> FEntries;
};

} // namespace vcl

#endif
