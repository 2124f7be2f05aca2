// Cross-page seals: one seal impression cut into pieces over the edges of
// several pages, one SigPos per piece appended in page order.
//
// Left and Right put pieces on the left or right edges of the pages of a
// range, with set shares of the seal width on the two end pages (0: not
// set) and the rest shared equally; LeftRight puts one seal across the gap
// between each page's right edge and the next page's left edge, TopBottom
// one across each page's bottom edge and the next page's top edge, split at
// a random point between a lower and an upper bound. With bothSides only the
// odd pages of the range carry pieces.
//
// The offset places the piece centres along the edge: 0 the middle, above 0
// and below 1 a fraction of the edge, 1 or more points from its start.
//
// Results: 0, or E_INVALIDARG (0x80070057) for shares that do not add up, a
// page range or offset outside the document, or a page that cannot be
// loaded. Pieces appended before a failure stay in the list.
#pragma once

#include "signing/SigPos.h"

#include <functional>

HRESULT CalculateCrossPageSealPos_Left(GrowArray<SigPos*>* placements,
                                       fz_image* image,
                                       SealPageView* view,
                                       int firstPage,
                                       int lastPage,
                                       float firstPiece,
                                       float lastPiece,
                                       float offset,
                                       bool bothSides);
HRESULT CalculateCrossPageSealPos_Right(GrowArray<SigPos*>* placements,
                                        fz_image* image,
                                        SealPageView* view,
                                        int firstPage,
                                        int lastPage,
                                        float firstPiece,
                                        float lastPiece,
                                        float offset,
                                        bool bothSides);
HRESULT CalculateCrossPageSealPos_LeftRight(GrowArray<SigPos*>* placements,
                                            fz_image* image,
                                            SealPageView* view,
                                            int firstPage,
                                            int lastPage,
                                            float lowerBound,
                                            float upperBound,
                                            float offset,
                                            bool bothSides);
HRESULT CalculateCrossPageSealPos_TopBottom(GrowArray<SigPos*>* placements,
                                            fz_image* image,
                                            SealPageView* view,
                                            int firstPage,
                                            int lastPage,
                                            float lowerBound,
                                            float upperBound,
                                            float offset,
                                            bool bothSides);

// One piece of pieceWidth x pieceHeight points on an edge of a page.
HRESULT AddOnePieceOnLeft(SealPageView* view,
                          GrowArray<SigPos*>* placements,
                          int pageNo,
                          float offset,
                          float pieceWidth,
                          float pieceHeight);
HRESULT AddOnePieceOnRight(SealPageView* view,
                           GrowArray<SigPos*>* placements,
                           int pageNo,
                           float offset,
                           float pieceWidth,
                           float pieceHeight);
HRESULT AddOnePieceOnTop(SealPageView* view,
                         GrowArray<SigPos*>* placements,
                         int pageNo,
                         float offset,
                         float pieceWidth,
                         float pieceHeight);
HRESULT AddOnePieceOnBottom(SealPageView* view,
                            GrowArray<SigPos*>* placements,
                            int pageNo,
                            float offset,
                            float pieceWidth,
                            float pieceHeight);

// The random numbers (0 to 32767) of the LeftRight and TopBottom splits.
// By default the C runtime's generator, seeded with the current time in
// seconds each time a layout starts (its own state: the process's rand() is
// left alone); tests set their own. An empty function restores the default.
void SetCrossPageRandom(std::function<int()> generator);
