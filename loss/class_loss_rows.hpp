// The classification losses of many rows at once, for the trainer.
#ifndef FNN_LOSS_CLASS_LOSS_ROWS_HPP_
#define FNN_LOSS_CLASS_LOSS_ROWS_HPP_

#include <cstddef>
#include <vector>

namespace fnn {

// For each row r < rows of n logits z + r * n (one logit for two classes) and
// its label labels[r]: loss[r] = SoftmaxLoss(z + r * n, n, labels[r], slope + r * n)
// for n > 1, LogisticLoss(z[r], labels[r], slope + r) for n == 1, with their
// bits; slope may be null. The exponentials and logarithms of every row are
// taken side by side in vector lanes (the same bits as the scalar functions);
// work holds them between the steps.
void ClassLossRows(const double* z, std::size_t rows, int n, const int* labels, double* loss, double* slope,
                   std::vector<double>& work);

}  // namespace fnn

#endif  // FNN_LOSS_CLASS_LOSS_ROWS_HPP_
