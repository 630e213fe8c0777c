// The page's one query cache, with the library's default options; every polling query lives in it.
import { QueryClient } from '@tanstack/react-query';

export const queryClient = new QueryClient();
