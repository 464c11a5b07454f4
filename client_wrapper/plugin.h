// Plugin: a native plugin object, owned by the registrar it was added to and
// destroyed with it.
#ifndef CLIENT_WRAPPER_PLUGIN_H_
#define CLIENT_WRAPPER_PLUGIN_H_

namespace lattice {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_PLUGIN_H_
