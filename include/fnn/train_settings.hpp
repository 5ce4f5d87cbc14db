// The trainer's settings record, of which the networks read a few values.
#ifndef FNN_TRAIN_SETTINGS_HPP_
#define FNN_TRAIN_SETTINGS_HPP_

namespace fnn {

// A trainer owns this record and attaches it to a model with SetTrainSettings; the
// model keeps a pointer to it, so it must outlive every Update. A trainer with more
// settings derives its own record from this one (its fields follow these three,
// whose order is fixed). The MLP copies max_norm when the record is attached and
// reads weight_decay and decay_divisor at every Update.
struct TrainSettings {
  double decay_divisor = 1.0;  // divisor of the weight-decay coefficient (MLP Update)
  double max_norm = 4.0;       // largest length of a neuron's input-weight vector (MLP)
  double weight_decay = 0.0;   // weight-decay coefficient (MLP Update)
};

}  // namespace fnn

#endif  // FNN_TRAIN_SETTINGS_HPP_
