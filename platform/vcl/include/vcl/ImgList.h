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

    // Entry size, 16 x 16 by default; changing it empties the list.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int value);
    void SetHeight(int value);

    int Count() const { return static_cast<int>(FEntries.size()); }
    // Copies the top-left Width x Height pixels of image (a smaller image is
    // padded with transparent pixels). Returns the index, -1 for null.
    int Add(const TBitmap *image);
    // Sizes bitmap to Width x Height and draws entry index at 0,0 over it.
    // False (bitmap untouched) when index is out of range or bitmap is null.
    bool GetBitmap(int index, TBitmap *bitmap) const;

private:
    int FWidth = 16, FHeight = 16;
    std::vector<std::unique_ptr<TBitmap>> FEntries;
};

} // namespace vcl

#endif
