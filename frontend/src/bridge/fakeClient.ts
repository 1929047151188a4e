import type { Client } from "./client";

// For tests: a client with only the methods a view under test calls.
export const fakeClient = (methods: object): Client => methods as unknown as Client;
