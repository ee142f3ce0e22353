#pragma once
// Similarity kernels: higher is always better, whatever the collection's distance.
#include <cstddef>

#include "collections.pb.h"

namespace vector_server {

float dot(const float* a, const float* b, std::size_t n);
float neg_l2(const float* a, const float* b, std::size_t n);
float neg_l1(const float* a, const float* b, std::size_t n);

// Scales the vector to unit length in place (zero vectors stay zero).
void normalize(float* v, std::size_t n);

using SimilarityFn = float (*)(const float*, const float*, std::size_t);
SimilarityFn similarity_for(qdrant::Distance distance);
// The score the protocol reports for an internal similarity.
float reported_score(qdrant::Distance distance, float similarity);

}  // namespace vector_server
