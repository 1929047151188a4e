#pragma once
// How the gateway's operations are declared. Each interface of gateway*.h lists its
// operations once, in a table macro of entries
//   OP(result, name, (parameters), (names of the parameters after the context)
//      [, "kyn-core method" [, answer, (params record) [, mapping function]]])
// The interface, StdioGateway and FakeGateway declare their members by expanding it,
// and FakeGateway records and answers every call by the name and parameter names of
// its entry (fake_gateway.cpp).
// The method is given when the operation is one kyn-core request. With the answer
// (how StdioGateway reads kyn-core's: StdioAnswer) and the params record, built from
// the parameters, StdioGateway's body is generated (stdio_gateway.cpp); a
// Mapped answer names the function that maps kyn-core's record to the result;
// without them it is written out and takes the method from coreMethod::<name>.

#define KYN_GATEWAY_PURE(R, NAME, PARAMS, ARGS, ...) virtual R NAME PARAMS = 0;
#define KYN_GATEWAY_OVERRIDE(R, NAME, PARAMS, ARGS, ...) R NAME PARAMS override;

// Every table but the streams' (KYN_GATEWAY_STREAM_OPS, gateway.h), for the classes that
// implement all of them. Expand only where gateway.h is included.
#define KYN_GATEWAY_ALL_OPS(X)            \
  KYN_GATEWAY_CORE_OPS(X)                 \
  KYN_GATEWAY_BROWSER_OPS(X)              \
  KYN_GATEWAY_MODELS_OPS(X)               \
  KYN_GATEWAY_MODEL_CONTEXT_READER_OPS(X) \
  KYN_GATEWAY_MODEL_CONTEXT_WRITER_OPS(X) \
  KYN_GATEWAY_MODEL_CONNECTIONS_OPS(X)    \
  KYN_GATEWAY_CAPABILITIES_OPS(X)         \
  KYN_GATEWAY_APPROVALS_OPS(X)            \
  KYN_GATEWAY_GIT_OPS(X)                  \
  KYN_GATEWAY_TOOLS_OPS(X)
