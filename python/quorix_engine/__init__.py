"""The Quorix script engine: HTTP request server, UDP messages and the command handlers."""

ENGINE_NAME = "Quorix-Engine"
ENGINE_VERSION = "1.0.0"
PROTOCOL_VERSION = 1
