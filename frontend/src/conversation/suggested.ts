// English forms of the suggested questions, which the program's route gives in Russian: the
// English interface shows these and asks the question in that form.

const EN: Record<string, string> = {
  "Где находится главная точка входа приложения и как запускается процесс инициализации?":
    "Where is the application's main entry point, and how does initialisation start?",
  "Как организована структура директорий проекта и какова роль каждого ключевого модуля?":
    "How is the project's folder structure organised, and what role does each key module play?",
  "Где определена конфигурация приложения и какие параметры можно настроить?":
    "Where is the application's configuration defined, and which parameters can be set?",
  "Как подключаются и инициализируются внешние зависимости?":
    "How are external dependencies connected and initialised?",
  "Где хранятся переменные окружения и как они используются в коде?":
    "Where are environment variables kept, and how does the code use them?",
  "Как реализована система логирования — какие уровни используются и куда пишутся логи?":
    "How is logging built — which levels are used and where do the logs go?",
  "Где определены основные константы и перечисления?":
    "Where are the main constants and enumerations defined?",
  "Как организована обработка ошибок на верхнем уровне приложения?":
    "How are errors handled at the top level of the application?",
  "Где находится точка входа для тестов и как они запускаются?":
    "Where is the entry point of the tests, and how are they run?",
  "Как происходит сборка и деплой приложения — какие скрипты и инструменты используются?":
    "How is the application built and deployed — which scripts and tools are used?",
  "Как организован основной поток данных — от ввода до вывода?":
    "How does the main flow of data go — from input to output?",
  "Какие паттерны проектирования используются в проекте?":
    "Which design patterns does the project use?",
  "Как реализован слой работы с базой данных — какие ORM, запросы или миграции используются?":
    "How is the database layer built — which ORM, queries or migrations are used?",
  "Как устроена система авторизации и аутентификации?":
    "How do authorisation and authentication work?",
  "Как реализовано кэширование — где и какие данные кэшируются?":
    "How is caching done — where, and which data is cached?",
  "Как организован API — какие эндпоинты есть и какова структура запросов и ответов?":
    "How is the API organised — which endpoints are there, and how are requests and responses shaped?",
  "Как реализована обработка асинхронных операций?":
    "How are asynchronous operations handled?",
  "Как устроена система событий или очередей сообщений?":
    "How does the event or message queue system work?",
  "Как реализован механизм валидации входных данных?":
    "How is input validation done?",
  "Как организована работа с файловой системой?":
    "How is work with the file system organised?",
  "Как реализована система управления состоянием?":
    "How is state management implemented?",
  "Как работает механизм маршрутизации?":
    "How does routing work?",
  "Как организовано взаимодействие между модулями?":
    "How do the modules talk to each other?",
  "Как реализована система плагинов или расширений?":
    "How is the plugin or extension system built?",
  "Как устроен механизм обновлений или версионирования?":
    "How do updates or versioning work?",
  "Как реализована пагинация или курсорная навигация по данным?":
    "How are paging or cursor navigation over data implemented?",
  "Как организована работа с сессиями пользователей?":
    "How are user sessions handled?",
  "Как реализованы фоновые задачи или планировщики?":
    "How are background jobs or schedulers implemented?",
  "Как устроена система мониторинга и метрик?":
    "How do monitoring and metrics work?",
  "Как реализована работа с внешними API или сервисами?":
    "How does the code work with external APIs or services?",
  "Какой компонент является центральным — откуда начинается выполнение бизнес-логики?":
    "Which component is central — where does the business logic start running?",
  "Как реализован главный цикл обработки запросов?":
    "How is the main request-processing loop implemented?",
  "Где определены основные модели данных и их связи?":
    "Where are the main data models and their relations defined?",
  "Как реализован механизм сериализации и десериализации данных?":
    "How are data serialised and deserialised?",
  "Где находится логика трансформации данных между слоями?":
    "Where is the logic that transforms data between layers?",
  "Как реализован поиск или фильтрация данных?":
    "How are searching and filtering of data implemented?",
  "Где определены схемы базы данных?":
    "Where are the database schemas defined?",
  "Как организованы миграции данных?":
    "How are data migrations organised?",
  "Где хранится бизнес-логика и как она отделена от инфраструктурного кода?":
    "Where does the business logic live, and how is it kept apart from the infrastructure code?",
  "Как реализована система уведомлений или алертов?":
    "How is the notification or alerting system built?",
  "Где определены типы данных, используемые во всём проекте?":
    "Where are the data types used across the whole project defined?",
  "Как реализован механизм повторных попыток при ошибках?":
    "How are retries on errors implemented?",
  "Как организована работа с транзакциями?":
    "How are transactions handled?",
  "Где реализована логика импорта и экспорта данных?":
    "Where is the logic of data import and export?",
  "Как реализован механизм блокировок для конкурентного доступа?":
    "How is locking for concurrent access implemented?",
  "Где определены правила доступа и разрешения?":
    "Where are access rules and permissions defined?",
  "Как реализована работа с вебсокетами или стримингом?":
    "How does the code work with websockets or streaming?",
  "Как организована система тестирования — unit, интеграционные, e2e?":
    "How is testing organised — unit, integration, end-to-end?",
  "Где находятся фикстуры и моки для тестов?":
    "Where are the fixtures and mocks of the tests?",
  "Как реализован механизм rate limiting?":
    "How is rate limiting implemented?",
  "Как обрабатывается самый частый сценарий использования приложения?":
    "How is the application's most common use case handled?",
  "Какие наиболее критичные части кода с точки зрения производительности?":
    "Which parts of the code matter most for performance?",
  "Как реализована обработка граничных случаев и невалидных данных?":
    "How are edge cases and invalid data handled?",
  "Какие внешние зависимости являются критическими и как они изолированы?":
    "Which external dependencies are critical, and how are they isolated?",
  "Как реализован механизм graceful shutdown?":
    "How is graceful shutdown implemented?",
  "Как организована работа с конкурентными запросами?":
    "How are concurrent requests handled?",
  "Какие метрики производительности отслеживаются?":
    "Which performance metrics are tracked?",
  "Как реализована безопасность — защита от SQL-инъекций, XSS, CSRF?":
    "How is security handled — protection against SQL injection, XSS, CSRF?",
  "Как организована документация кода и API?":
    "How are the code and the API documented?",
  "Как реализована поддержка интернационализации?":
    "How is internationalisation supported?",
  "Какие части кода являются наиболее сложными для понимания?":
    "Which parts of the code are the hardest to understand?",
  "Как реализован механизм feature flags или A/B тестирования?":
    "How are feature flags or A/B testing implemented?",
  "Как организована работа с секретами и чувствительными данными?":
    "How are secrets and sensitive data handled?",
  "Как реализована балансировка нагрузки?":
    "How is load balancing implemented?",
  "Как реализован механизм откатов при ошибках?":
    "How are rollbacks on errors implemented?",
  "Как организована отладка и трассировка запросов?":
    "How are debugging and request tracing organised?",
  "Какие паттерны ошибок наиболее часто встречаются в коде?":
    "Which error patterns occur most often in the code?",
  "Как реализовано тестирование производительности?":
    "How is performance testing done?",
  "Как организованы логи — в каком формате записываются и как агрегируются?":
    "How are logs organised — in which format are they written, and how are they aggregated?",
  "Как реализована система конфигурирования для разных окружений (dev, staging, prod)?":
    "How is configuration for different environments (dev, staging, prod) implemented?",
  "Хочу добавить новый тип сущности. Какие файлы нужно создать и изменить?":
    "I want to add a new kind of entity. Which files need to be created and changed?",
  "Как добавить новый API эндпоинт — какие слои нужно затронуть?":
    "How do I add a new API endpoint — which layers does it touch?",
  "Как добавить новое поле в существующую модель данных?":
    "How do I add a new field to an existing data model?",
  "Как реализовать новый тип уведомления или события?":
    "How do I implement a new kind of notification or event?",
  "Как добавить поддержку нового внешнего сервиса?":
    "How do I add support for a new external service?",
  "Как добавить новый шаг в существующий pipeline обработки данных?":
    "How do I add a new step to an existing data-processing pipeline?",
  "Как расширить систему прав доступа для нового типа пользователей?":
    "How do I extend the access rights for a new kind of user?",
  "Как добавить новый тип отчёта или экспорта данных?":
    "How do I add a new kind of report or data export?",
  "Как реализовать новый алгоритм обработки существующих данных?":
    "How do I implement a new algorithm over the existing data?",
  "Как добавить поддержку нового формата файлов?":
    "How do I add support for a new file format?",
  "Как расширить систему конфигурации новыми параметрами?":
    "How do I extend the configuration with new parameters?",
  "Как добавить новый тип задачи в планировщик?":
    "How do I add a new kind of job to the scheduler?",
  "Как реализовать кастомную валидацию для нового бизнес-правила?":
    "How do I implement custom validation for a new business rule?",
  "Как добавить новый уровень кэширования?":
    "How do I add a new level of caching?",
  "Как реализовать нового провайдера авторизации?":
    "How do I implement a new authorisation provider?",
  "Как добавить поддержку нового языка в систему переводов?":
    "How do I add a new language to the translation system?",
  "Как реализовать новый тип метрики для мониторинга?":
    "How do I implement a new kind of monitoring metric?",
  "Как добавить новый тип хранилища данных?":
    "How do I add a new kind of data storage?",
  "Как расширить API при несовместимых изменениях, сохранив обратную совместимость?":
    "How do I extend the API with incompatible changes while keeping backward compatibility?",
  "Как реализовать новый middleware или interceptor?":
    "How do I implement a new middleware or interceptor?",
  "Как добавить поддержку нового протокола коммуникации?":
    "How do I add support for a new communication protocol?",
  "Как расширить систему логирования новым форматтером?":
    "How do I extend logging with a new formatter?",
  "Как реализовать нового воркера или обработчика очереди?":
    "How do I implement a new worker or queue handler?",
  "Как добавить новый тип хука или события жизненного цикла?":
    "How do I add a new kind of hook or lifecycle event?",
  "Как реализовать кастомную стратегию повторных попыток для конкретного сценария?":
    "How do I implement a custom retry strategy for a particular case?",
  "Проследи путь одного запроса от момента получения до отправки ответа — какие компоненты задействованы?":
    "Follow one request from its arrival to the sending of the answer — which components take part?",
  "Как работает механизм dependency injection — как создаются и разрешаются зависимости?":
    "How does dependency injection work — how are dependencies created and resolved?",
  "Какова архитектура системы безопасности — как данные защищены на каждом уровне?":
    "What is the architecture of security — how are data protected at each level?",
  "Как устроен жизненный цикл основной сущности проекта — от создания до удаления?":
    "What is the life cycle of the project's main entity — from creation to deletion?",
  "Какие узкие места в архитектуре могут стать проблемой при масштабировании?":
    "Which bottlenecks of the architecture may become a problem when scaling?",
};

export default EN;
