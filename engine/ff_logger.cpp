namespace engine {
void InstallLoggerAVLogCallback() {}
} // namespace engine
