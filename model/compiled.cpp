// Compile: the network kind picks its compiled form.
#include <fnn/compiled.hpp>

#include <memory>
#include <stdexcept>
#include <string>

#include <fnn/mlp.hpp>
#include <fnn/rbf.hpp>

#include "mlp/mlp_compiled.hpp"
#include "rbf/rbf_compiled.hpp"

namespace fnn {

// Chooses by the object's dynamic type, not by fnn_type, which only names the kind in the
// exception. A pointer dynamic_cast gives null on a mismatch, so each test falls through to the
// next.
std::shared_ptr<const CompiledModel> Compile(const Base_FNN& network) {
  if (const auto* mlp = dynamic_cast<const MLP_FNN*>(&network)) return mlp::CompileMLP(*mlp);
  if (const auto* rbf = dynamic_cast<const RBF_FNN*>(&network)) return rbf::CompileRBF(*rbf);
  throw std::invalid_argument("fnn::Compile: a network of kind " + std::string(ModelKindName(network.fnn_type)) +
                              " has no compiled form");
}

}  // namespace fnn
