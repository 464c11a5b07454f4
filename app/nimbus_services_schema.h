// The configuration-file schema (app/nimbus_services.fbs) as text, compiled
// in so the parser needs no file at run time. flatc generates the matching
// accessors and verifier in "app/nimbus_services_generated.h".
#ifndef APP_NIMBUS_SERVICES_SCHEMA_H_
#define APP_NIMBUS_SERVICES_SCHEMA_H_

namespace nimbus {

extern const char kNimbusServicesSchema[];

}  // namespace nimbus

#endif  // APP_NIMBUS_SERVICES_SCHEMA_H_
